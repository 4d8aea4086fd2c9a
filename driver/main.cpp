#include <cstdio>

#include "driver/run_converter.h"

int main(int argc, char** argv) { return tamrak::run_converter(argc, argv, stdout, stderr); }
