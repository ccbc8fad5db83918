#include <benchmark/benchmark.h>
int main(int, char**) { return 0; }
