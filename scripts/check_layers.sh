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
# FreeType is called from the sample's font writer alone.
ft_strays=$(grep -rEn '#\s*include\s*[<"](ft2build\.h|freetype/)' --include='*.h' --include='*.cpp' . \
            | grep -vE '^\./(build|tools/samplegame/fonts\.cpp:)' || true)
if [ -n "$ft_strays" ]; then
  echo "FreeType headers outside tools/samplegame/fonts.cpp:" >&2
  echo "$ft_strays" >&2
  exit 1
fi
# GL, EGL and epoxy headers stay inside the OpenGL device's files.
gl_strays=$(grep -rEn '#\s*include\s*[<"](epoxy/|EGL/|GL/|GLES)' --include='*.h' --include='*.cpp' . \
            | grep -vE '^\./(build|platform/d3d9/detail/gl)/' || true)
if [ -n "$gl_strays" ]; then
  echo "GL headers outside platform/d3d9/detail/gl:" >&2
  echo "$gl_strays" >&2
  exit 1
fi
