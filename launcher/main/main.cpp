// Kelvar: the launcher in front of the game program. It checks that the game can run,
// shows its dialog and, unless the dialog is closed, starts Playcore and ends.
#include "launcher/launcher_app.h"

int main(int argc, char** argv) { return RunLauncher(argc, argv); }
