/*
 * Hands the process arguments to vm::app::run and returns its result.
 */
#include "app/startup.hpp"

int main(int argc, char** argv) { return vm::app::run(argc, argv); }
