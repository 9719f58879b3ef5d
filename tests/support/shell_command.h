// Running outside programs from tests (xdotool, xwd, Octave): the exit status, or what the
// program printed.
#ifndef MEXPLUGINS_TESTS_SHELL_COMMAND_H
#define MEXPLUGINS_TESTS_SHELL_COMMAND_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mextest {

inline int run(const std::string& command) {
    return std::system(command.c_str());
}

inline std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text;
}

}  // namespace mextest

#endif
