/*
 * Passes the arguments to the simulator's command-line runner and returns its result as the exit
 * code.
 */
#include "simservice/SimCommandLine.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Starts at argv + 1 to skip argv[0], the program's own name.
    const std::vector<std::string> args(argv + 1, argv + argc);
    return sim::SimCommandLine::Run(args, std::cout, std::cerr);
}
