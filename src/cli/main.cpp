// The vesk executable: a thin entry that hands over to the command table.
#include "cli/app.h"

int main(int argc, char** argv) { return vesk::cli::run(argc, argv); }
