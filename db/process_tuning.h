#pragma once

namespace db {

// Process settings the client library's work relies on, set once at the start of main():
// the window program and the benchmarks measure the same process this way.
void tuneProcessForClientLibrary();

}  // namespace db
