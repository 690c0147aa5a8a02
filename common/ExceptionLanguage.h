// The message catalogue: a short text per error code in English, French and Dutch.
#pragma once

#include "platform/cstring.h"

namespace PXEXCEPTION {

class PX_Exception_Language {
 public:
  // Languages 0 and 1 (the ones the system passes) and any other number give the
  // English text; 2 gives the French and 3 the Dutch text. Unknown codes give "".
  static CString GetErrorText(int errorCode, int language);

  enum { LANGUAGE_ENGLISH = 0, LANGUAGE_ENGLISH_ALT = 1, LANGUAGE_FRENCH = 2, LANGUAGE_DUTCH = 3 };

  virtual ~PX_Exception_Language() = default;
};

}  // namespace PXEXCEPTION
