// Standard output of the engine, one line at a time, through a replaceable sink.
#pragma once

#include <cstddef>
#include <string_view>

namespace maize {

// Receives one line without its line end.
using LineSink = void (*)(void* ctx, const char* text, std::size_t len);

// Replace the sink; nullptr restores the default, which writes the line and a
// line feed to C stdout and flushes.
void set_line_sink(LineSink sink, void* ctx);

// Write one line to standard output through the current sink.
void stdout_line(std::string_view line);

}  // namespace maize
