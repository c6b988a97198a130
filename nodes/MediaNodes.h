// Registers the media node classes of this folder with the media node base
// (MediaNode::RegisterClass), so the node master builds them in place of stand-ins. Called
// once at start-up before the node master is built; calling it again changes nothing.
#pragma once

void RegisterMediaNodes();
