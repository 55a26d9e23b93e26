#pragma once
/* The installer's plug-in convention, shared by plug-ins and hosts (C types
   only, so any host can implement it):

   - a plug-in exports functions of the PluginFunction shape (extern "C");
   - the installer passes strings on a stack: a singly linked list of nodes,
     the top reached through *stackTop; the host allocates each node with
     malloc (text zero-terminated, at offsetof(InstallerStackNode, text)),
     the plug-in frees every node it pops with free;
   - the installer's window is an InstallerWindow record: a class name and the
     operations the host implements on its windows. Child windows are records
     too. The plug-in never touches the host's toolkit or display. Present,
     show and move may be called from a plug-in's playback thread (the host
     copies the pixels and orders these with its own work on its windows);
     creating, finding and destroying windows come from the thread that calls
     the exports. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct InstallerStackNode {
  struct InstallerStackNode* next;
  char text[1]; /* allocated longer: the whole zero-terminated text */
} InstallerStackNode;

typedef struct InstallerWindow InstallerWindow;

struct InstallerWindow {
  uint32_t size; /* sizeof(InstallerWindow), for the plug-in to check */
  const char* className;
  void* host; /* the host's own data */
  /* A child window of `parent`, hidden or shown as `visible` says; null on failure. */
  InstallerWindow* (*createChild)(InstallerWindow* parent, const char* className, const char* title, int x, int y,
                                  int width, int height, int visible);
  /* The first child of `parent` with that class, or null. */
  InstallerWindow* (*findChild)(InstallerWindow* parent, const char* className);
  void (*show)(InstallerWindow* window, int visible);
  void (*move)(InstallerWindow* window, int x, int y, int width, int height);
  void (*destroy)(InstallerWindow* window);
  /* Shows the rectangle (x, y, width, height) of a picture as large as the
     window: 32-bit B, G, R, X pixels, rows `pitch` bytes apart, starting at
     the picture's top-left corner. */
  void (*present)(InstallerWindow* window, const void* pixels, int pitch, int x, int y, int width, int height);
};

/* Play and Stop: the installer window, the size of its strings, its variables,
   the stack and extra parameters. */
typedef void (*PluginFunction)(InstallerWindow* parent, int stringSize, char* variables,
                               InstallerStackNode** stackTop, void* extra);

#ifdef __cplusplus
}
#endif
