#include <cstdio>

#include "driver/convert.h"

int main(int argc, char** argv) { return tamrak::run_converter(argc, argv, stdout, stderr); }
