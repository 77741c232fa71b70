// Linked into every test program (vx_line_buffered_output): standard output
// is written out line by line, as on a terminal, also where it goes into
// a pipe or file (ctest, CI). A test that ctest kills at its time-out, or
// that a sanitizer aborts, then leaves every line it printed up to that
// moment (the last wait it began, how far a scenario had got), not a
// buffer's worth less.

#include <cstdio>

namespace
{

__attribute__((constructor)) void LineBufferStandardOutput()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

}
