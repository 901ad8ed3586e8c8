// The pelro-synth command line: the scene, the rig and where the files go.
#pragma once

#include <string>

#include "tools/synth/ideal_rig.h"
#include "tools/synth/scene.h"

namespace pelro::synth {

struct SynthOptions {
    SceneKind scene = SceneKind::SphereBeforeWall;
    IdealRig rig;
    SceneOptions scene_options;
    std::string out = ".";
    bool quiet = false;
};

// Fills `options` from the command line; false when --help or --version has been printed instead.
// Throws command_line::UsageError.
bool parse_synth_options(int argc, char** argv, SynthOptions& options);

}  // namespace pelro::synth
