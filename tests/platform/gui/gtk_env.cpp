// The GTK stack keeps its per-process caches until exit; LeakSanitizer skips those libraries only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libgdk_pixbuf-2.0.so\nleak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libpango-1.0.so\nleak:libpangocairo-1.0.so\n"
         "leak:libpangoft2-1.0.so\nleak:libcairo.so\nleak:libfontconfig.so\nleak:libharfbuzz.so\n"
         "leak:libX11.so\nleak:libatk-1.0.so\nleak:libatk-bridge-2.0.so\n";
}
