// The engine's message lines, routed through the interpreter's sys.stdout.
#pragma once

namespace mzb {

// Installs the sink: each line and a line feed go to sys.stdout.write, then
// sys.stdout.flush. Without a usable sys.stdout the line goes to C stdout.
void install_stdout_sink();

}  // namespace mzb
