/*
 * Hands each line to one process-wide function pointer with its context, starting with the stdout
 * default.
 */
#include "maize/sink.h"

#include <cstdio>

namespace maize {
namespace {

void default_sink(void*, const char* text, std::size_t len) {
  // Written by length, as a string_view need not end in NUL.
  std::fwrite(text, 1, len, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

LineSink current_sink = default_sink;
void* current_ctx = nullptr;

}  // namespace

void set_line_sink(LineSink sink, void* ctx) {
  current_sink = sink ? sink : default_sink;
  current_ctx = sink ? ctx : nullptr;
}

void stdout_line(std::string_view line) { current_sink(current_ctx, line.data(), line.size()); }

}  // namespace maize
