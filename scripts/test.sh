#!/usr/bin/env bash
# Builds the check build (AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/check_layers.sh"
"$root/scripts/build.sh" check
export PLAYCORE_PLATFORM=headless
# The suite draws on the software device, the reference; the OpenGL device's tests
# choose it themselves and compare it with the software device.
export PLAYCORE_DEVICE=${PLAYCORE_DEVICE:-software}
# Mesa's EGL and DRI drivers are installed above: an OpenGL test that cannot
# make its context fails with the reason rather than skipping.
export PLAYCORE_REQUIRE_GL=${PLAYCORE_REQUIRE_GL:-1}
# GCC 12's sanitizer runtime can misread a dynamic TLS block (Mesa's drivers are loaded
# with dlopen) as carrying an old glibc header, and the leak check's tracer then crashes
# at exit ("Tracer caught signal 11") with no leak found: the interceptor is left out.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$root/build/check"
# The run includes the fuzz targets' replays (label fuzz): each target once over the
# seeds scripts/fuzz_seeds.sh writes from the sample, no mutation.
# The slow-frame sound test checks real-time output for gaps: it runs alone, where other
# tests' load does not starve the sound device's thread.
alone='SampleSound\.At(Four|Two|Fifteen)FramesASecond'
ctest --output-on-failure -j "${PLAYCORE_JOBS:-$(nproc)}" -E "$alone" "$@"
ctest --output-on-failure -R "$alone" "$@"

# The unity build (the option for slow machines) must keep compiling.
if [ "${PLAYCORE_SKIP_UNITY:-0}" != "1" ]; then
  PLAYCORE_CMAKE_ARGS="-DPLAYCORE_UNITY=ON -DPLAYCORE_TESTS=OFF" "$root/scripts/build.sh" unity
fi

# The threaded code (core runtime, platform threads and files, input, the device's render
# threads, the sound device, the audio engine's threads and ring queue, streamed sector
# logic, world-layer loads beside drawing, collision meshes and beacon clusters streamed beside queries)
# under ThreadSanitizer.
if [ "${PLAYCORE_SKIP_TSAN:-0}" != "1" ]; then
  "$root/scripts/build.sh" tsan --target test_core test_platform_os test_platform_input \
    test_platform_d3d9 test_platform_sound test_platform_video test_videoplugin test_audio_aud test_audio test_input_logic test_gfx_d3d9 \
    test_gfx_world_d3d9 test_render test_render_geometry test_gfx_core test_physics test_ui2d test_game_mechanisms
  cd "$root/build/tsan"
  # Mesa's llvmpipe rasterises on threads of its own that ThreadSanitizer cannot see
  # into; here it rasterises on the calling thread.
  export LP_NUM_THREADS=0
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  ctest --output-on-failure -j "${PLAYCORE_JOBS:-$(nproc)}" -L 'core|platform|audio|input_logic|videoplugin' -LE display
  # The file toolkit's completion thread beside the thread that reads.
  ctest --output-on-failure -R 'FsTest\.AFileHandedToTheCompletionThread'
  # The graphics device's lock, shared with the loading-screen thread.
  ctest --output-on-failure -R 'RenderStateCache\.LoadingScreenThreadSharesTheCachesUnderTheLock'
  # Clumps read on a worker while the main thread draws (the world-layer lock).
  ctest --output-on-failure -R 'LoadWhileDrawingTest\.'
  # The 2D picture swap's worker beside the main thread that ends the swap.
  ctest --output-on-failure -R 'PictureSwap\.'
  # The viewport's loading-screen thread beside a main thread that makes rasters.
  ctest --output-on-failure -R 'ViewportTest\.LoadingScreen'
  # Sector meshes loaded on the streaming thread while the main thread queries the ground.
  ctest --output-on-failure -R 'CollisionStreaming\.'
  # Graph nodes, transitions and quad-tree leaves streamed while the main thread locates points.
  ctest --output-on-failure -R 'NavigationStreaming\.'
  # A loading video stepped on its own thread while the main thread plays other videos.
  ctest --output-on-failure -R 'VideoTest\.ALoadingVideoIsSteppedOnTheLoadingThread'
  # A sector's scene nodes linked on the streaming thread while the main thread walks the roots.
  ctest --output-on-failure -R 'SceneStreaming\.'
  # Device resets while a loading thread makes and frees frames (the object lock before the device's).
  ctest --output-on-failure -R 'Reset\.ResetsWhileALoadingThread'
  # Sectors with glass and an emitter loaded and released beside the main thread's drawing.
  ctest --output-on-failure -R 'SectorStreaming\.'
  # A sector's beacon clusters taking and giving back the beacon service's pools on the
  # streaming thread while the main thread queries and writes the loaded sectors' beacons.
  ctest --output-on-failure -R 'BeaconStreaming\.'
fi
