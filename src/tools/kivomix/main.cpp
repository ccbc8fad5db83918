// kivomix "VIDEO" "SOUND" "OUTPUT" [switches]: writes compressed sound into a Kivo file's track.
#include "tools/kivomix/run/kivo_mix_tool.hpp"

int main(int argc, char** argv) { return mox::tool::RunKivoMix(argc, argv); }
