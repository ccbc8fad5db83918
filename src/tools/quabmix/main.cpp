// quabmix "VIDEO" "SOUND" "OUTPUT" [switches]: replaces, adds or removes a sound track of a Quab movie.
#include "tools/quabmix/run/quab_mix_tool.hpp"

int main(int argc, char** argv) { return mox::tool::RunQuabMix(argc, argv); }
