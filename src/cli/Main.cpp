/*
 * Passes the arguments after the program name, and the standard streams, to CtlProgram::Run.
 */
#include "cli/CtlProgram.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    return CtlProgram::Run(args, std::cout, std::cerr, std::cin);
}
