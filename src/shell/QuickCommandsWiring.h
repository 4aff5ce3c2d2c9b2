#pragma once
// What the shell hands the built-in commands at launch: how their rows are labelled and drawn,
// where their failures are shown, and which sampler picks a colour.
namespace QuickCommandsWiring {
void install();
}
