// The Control Panel's side of the applet protocol: messages, inquiry records, entry signature.
#pragma once

#include <cstdint>

#include "platform/types.h"

using LPARAM = std::intptr_t;
using LONG_PTR = std::intptr_t;
// The Control Panel's window; the applet's dialogs take no owner from it.
using HWND = void*;

// The Control Panel messages, with their numbers.
constexpr UINT CPL_INIT = 1;
constexpr UINT CPL_GETCOUNT = 2;
constexpr UINT CPL_INQUIRE = 3;
constexpr UINT CPL_SELECT = 4;
constexpr UINT CPL_DBLCLK = 5;
constexpr UINT CPL_STOP = 6;
constexpr UINT CPL_EXIT = 7;
constexpr UINT CPL_NEWINQUIRE = 8;
constexpr UINT CPL_STARTWPARMS = 9;

// An icon group of the applet: the same image at the sizes it comes in (XPM text).
struct AppletIcon {
  int resourceId;
  const char* const* image32;  // 32x32
  const char* const* image16;  // 16x16, or null when the group has only the large image
};
using HICON = const AppletIcon*;

// Answer to CPL_INQUIRE: resource ids the Control Panel looks up in the module.
struct CPLINFO {
  int idIcon;
  int idName;
  int idInfo;
  LONG_PTR lData;
};

// Answer to CPL_NEWINQUIRE: the applet's texts and icon themselves.
struct NEWCPLINFO {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHelpContext;
  LONG_PTR lData;
  HICON hIcon;
  char szName[32];
  char szInfo[64];
  char szHelpFile[128];
};

// The module's one export, looked up by name.
using APPLET_PROC = LONG (*)(HWND hwndCPl, UINT msg, LPARAM lParam1, LPARAM lParam2);
constexpr const char* CPL_ENTRY_NAME = "CPlApplet";
