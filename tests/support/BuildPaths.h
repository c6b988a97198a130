#pragma once
// Where this build put the program, its tools, its installation folder and the test data.
// The strings are defined in one source file the build generates (BuildPaths.cpp.in), so the
// build's own folder appears in no other test object: moving or cloning the tree recompiles
// that one file only.

namespace build_paths {
extern const char kBinary[];
extern const char kMakeMeshes[];
extern const char kTestSourceDir[];
extern const char kTestClips[];
extern const char kSourceBase[];
extern const char kBundledBase[];
// The build tree and the cmake that configured it (to install the build as the README does).
extern const char kBuildDir[];
extern const char kCMake[];
// How a cross build runs its programs on this machine ("" in a native build).
extern const char kEmulator[];
}  // namespace build_paths

#define LUMAGEN_BINARY ::build_paths::kBinary
#define LUMAGEN_MAKE_MESHES ::build_paths::kMakeMeshes
#define LUMAGEN_TEST_SOURCE_DIR ::build_paths::kTestSourceDir
#define LUMAGEN_TEST_CLIPS ::build_paths::kTestClips
#define LUMAGEN_SOURCE_BASE ::build_paths::kSourceBase
#define LUMAGEN_BUNDLED_BASE ::build_paths::kBundledBase
#define LUMAGEN_BUILD_DIR ::build_paths::kBuildDir
#define LUMAGEN_CMAKE ::build_paths::kCMake
#define LUMAGEN_EMULATOR ::build_paths::kEmulator
