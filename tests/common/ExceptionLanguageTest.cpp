// The message catalogue: lookups by code and language.
#include <gtest/gtest.h>

#include "common/ExceptionLanguage.h"

namespace {

using PXEXCEPTION::PX_Exception_Language;

// Checks the error-text catalogue that PX_Exception_Language::GetErrorText serves, keyed by a
// numeric code and a language number. The tests pin exact texts for languages 0 and 1 and for the
// French and Dutch constants. They also list codes that must give an empty text in every language,
// and they fix the total count of filled codes. An unknown code yields an empty CString rather
// than a failure, and some French or Dutch entries are empty or hold the English wording.
TEST(ExceptionLanguageTest, EnglishTexts) {
  // Each text must come back identical for language 0 and language 1. Trailing spaces in several
  // texts are part of the expected value, so trimming a catalogue entry would fail here.
  const std::pair<int, const char*> cases[] = {
      {0, "There's an error !"},
      {4010, "Impossible to delete file"},
      {147, "Can not get the driver version"},
      {148, "PDF page limit reached, later pages not read"},
      {150, "PDF reader stopped before the end of the document"},
      {14000, "Error when initializing collectfile function"},
      {3003, "can't set folder "},
      {7016, "error when registring message "},
      {15006, "Error file uuid is different "},
      {4003, "Impossible to load file"},
      {4020, "RtlGetVersion was not found"},
      {4021, "RtlGetVersion failed"},
      {121, "Error while creating CImageObject"},
      {140, "Error when saving image"},
      {1000, "Warning : can not open Riredadado project, check processing parameters"},
      {5060, "Error when using scope index"},
      {17010, "Error from socket communication"},
      {12025, "Impossible to connect to webservice check your version of Tarnholt.DataExchange.dll or the url path"},
  };
  for (const auto& [code, text] : cases)
    for (int language : {0, 1}) EXPECT_EQ(PX_Exception_Language::GetErrorText(code, language), text) << code;
}

// These are a negative code, codes past a range's end and codes inside ranges, such as 1006, 4014,
// 5047, 5050 and 5056. All must give an empty text for languages 0 to 3, so a numbered range may
// hold gaps.
TEST(ExceptionLanguageTest, CodesWithoutEntry) {
  for (int code : {-1, 44, 151, 900, 1006, 1037, 2000, 4014, 5047, 5050, 5056, 8000, 17011, 99999})
    for (int language : {0, 1, 2, 3})
      EXPECT_TRUE(PX_Exception_Language::GetErrorText(code, language).IsEmpty()) << code;
}

// An empty expected string means that language has no text for the code, even when another
// language has one. For example, 10001 has Dutch only and 5000 has French only.
TEST(ExceptionLanguageTest, FrenchAndDutchTexts) {
  struct Case {
    int code;
    const char* french;
    const char* dutch;
  };
  const Case cases[] = {
      {0, "Il y a une erreur !", "Er is een fout !"},
      {4000, "Acc\xC3\xA8s refus\xC3\xA9 au r\xC3\xA9pertoire", "Access is denied to directory"},
      {4007, "Le fichier n'existe pas ou aucun droit d'acc\xC3\xA8s au fichier",
       "Het bestand bestaat niet of er is geen toegangsrecht tot dit bestand."},
      {5000, "Impossible d'\xC3\xA9tablir une connection au serveur", ""},
      {7000, "Impossible de se connecter \xC3\xA0 l'application outlook",
       "Onmogelijk om een verbinding te maken met de Outlook toepassing."},
      {8006, "Erreur lors du changement de r\xC3\xA9pertoire", "Error to set remote directory"},
      {88, "", ""},
      {4004, "", ""},
      {4005, "", ""},
      {17008, "", ""},
      {10001, "", "Impossible to get EnumDeviceInfo"},
      {4010, "Impossible to delete file", "Impossible to delete file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PX_Exception_Language::GetErrorText(c.code, PX_Exception_Language::LANGUAGE_FRENCH), c.french) << c.code;
    EXPECT_EQ(PX_Exception_Language::GetErrorText(c.code, PX_Exception_Language::LANGUAGE_DUTCH), c.dutch) << c.code;
  }
}

TEST(ExceptionLanguageTest, EveryRangeIsFilledAsNumbered) {
  // First and last code of each range, and a known gap inside one.
  for (int code : {0,     150,   1000,  1036,  3000,  3005,  4000,  4025,  5000,  5046,  5057,  5060,
                   6000,  6008,  7000,  7018,  8001,  8027,  9000,  9011,  10000, 10017, 11001, 11008,
                   12000, 12059, 13000, 13002, 14000, 15000, 15016, 16000, 16003, 17000, 17010})
    EXPECT_FALSE(PX_Exception_Language::GetErrorText(code, 0).IsEmpty()) << code;
  int entries = 0;
  // Counting the non-empty language-0 texts over -10 to 19999 catches an entry added or removed
  // anywhere. Any change to the catalogue must update the 455 below.
  for (int code = -10; code < 20000; ++code)
    if (!PX_Exception_Language::GetErrorText(code, 0).IsEmpty()) ++entries;
  EXPECT_EQ(entries, 455);
}

}  // namespace
