// Standard input, output and error that the caller closed. Each is reopened
// on /dev/null at start-up so that no file the tool opens later takes its
// number (a temporary output read back as "standard input", say); using a
// closed one as '-' is then an error instead.
#pragma once

namespace standard_streams {

// Call first thing in main, before any file is opened.
void Guard();

// Whether fd (0, 1 or 2) was closed when the process started.
bool WasClosed(int fd);

}  // namespace standard_streams
