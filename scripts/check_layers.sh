#!/usr/bin/env bash
# Only platform/ may include SDL, OpenAL, GTK, GLib, cairo, pango, litehtml, FFmpeg, libpng or POSIX headers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
pattern='#\s*include\s*[<"](SDL|AL/|gtk/|gdk/|gdk-pixbuf/|glib|gio/|cairo|pango|litehtml|libav|libsw|png\.h|pthread\.h|unistd\.h|fcntl\.h|sys/|dirent\.h|dlfcn\.h|semaphore\.h)'
strays=$(grep -rEn "$pattern" --include='*.h' --include='*.cpp' . \
         | grep -vE '^\./(platform|build|tests/platform|bench/platform)/' || true)
if [ -n "$strays" ]; then
  echo "Platform headers outside platform/:" >&2
  echo "$strays" >&2
  exit 1
fi
# Headers that stay inside the files allowed them: confine <include pattern> <allowed paths> <what>.
confine() {
  local found
  found=$(grep -rEn "#\s*include\s*[<\"]($1)" --include='*.h' --include='*.cpp' . | grep -vE "^\./($2)" || true)
  if [ -n "$found" ]; then
    echo "$3" >&2
    echo "$found" >&2
    exit 1
  fi
}
# GL, EGL and epoxy headers stay inside the OpenGL device's files (and the benchmark
# that draws the same scenes with plain GL calls to measure the device against them).
confine 'epoxy/|EGL/|GL/|GLES' 'build/|platform/d3d9/detail/gl/|bench/platform/gl_raw_bench\.cpp:' "GL headers outside platform/d3d9/detail/gl:"
# FreeType is called from the sample's font writer alone.
confine 'ft2build\.h|freetype/' 'build/|tools/samplegame/fonts\.cpp:' "FreeType headers outside tools/samplegame/fonts.cpp:"
# Bullet is the ray benchmark's peer and is linked by that benchmark alone.
confine 'bt[A-Z][A-Za-z]*\.h|BulletCollision/|LinearMath/|BulletDynamics/' 'build/|bench/physics/collision_bench\.cpp:' "Bullet headers outside bench/physics/collision_bench.cpp:"
