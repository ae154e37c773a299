/*
 * Hands the command line on and returns the resulting exit status.
 */
#include "app/entry.hpp"

int main(int argc, char** argv) {
    return tavrin::app::run_process(argc, argv);
}
