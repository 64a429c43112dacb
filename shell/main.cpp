// WEMBLE: the program's entry point; everything else lives in the shell library.
#include "shell/application.h"

int main(int argc, char** argv) { return WembleMain(argc, argv); }
