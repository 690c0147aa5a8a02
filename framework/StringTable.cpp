// The framework's string table: the texts every message, trace and stored entry of
// the framework is made from.
#include <iterator>

#include "framework/KestrixModule.h"

namespace {

struct Entry {
  UINT id;
  const char* text;
};

constexpr Entry kStrings[] = {
    {20000, "Error while initializing Windows Sockets"},
    {20001, "&About"},
    {20002, "Only one CPylornModule is allowed per executable"},
    {20003, "Cannot connect to Log Server"},
    {20004, "Connected to log server"},
    {20005, "Initializing as processor"},
    {20006, "of system"},
    {20007, "Configuration"},
    {20008, "Error while initializing - cannot continue"},
    // The "\n" is the two characters backslash and n, shown as such.
    {20009, "Error : Module Thread did not answer to stop request\\nContinue waiting ?"},
    {20010, "Module did not answer to stop request - Termination had to be forced"},
    {20011, "could not start..."},
    {20012, "ERROR : cannot start module thread"},
    {20013, "ERROR : cannot stop module thread"},
    {20014, "ERROR : cannot pause module thread"},
    {20015, "ERROR : cannot resume module thread"},
    {20016, "Creating temporary directory"},
    {20017, "Cannot create temporary directory !"},
    {20018, "System temporary directory may not be deleted !"},
    {20019, "Removing temporary directory"},
    {20020, "Cannot remove temporary directory !"},
    {20021, "Directory cannot be located on the network"},
    {20022, "Network provider is busy"},
    {20023, "Access denied"},
    {20024, "Invalid password"},
    {20025, "No network is present"},
    {20026, "Network component not loaded"},
    {20027, "Network error"},
    {20028, "Cannot connect to"},
    {20029, "as"},
    {20030, "Cannot access Kestrix Root Directory"},
    {20031, "Cannot access Kestrix Parameters Directory "},
    {20032, "Cannot initialize m_CurrentConfig from registry"},
    {20033, "Cannot connect to LogServer"},
    {20034, "Kestrix Root Directory does not exist or cannot be accessed"},
    {20035, "Kestrix Parameters Directory does not exist or cannot be accessed"},
    {20036, "Cannot terminate KestrixSession"},
    {20037, "Cannot initialize Kestrix Session"},
    {20038, "Kestrix Main Server not accessible !"},
    {20039, "Cannot set session parameters - check registry to see if the Kestrix entry is correctly "
            "defined  \nProgram execution cannot continue !!!"},
    {20040, "Exception Error encountered in Service Worker Thread"},
    {20041, "Watchodg timeout !!! Stopping worker thread..."},
    {20042, "Worker thread stopped"},
    {20043, "Worker thread restarted - Service now running again"},
    {20044, "Restarting worker thread..."},
    {20045, "Cannot restart worker thread !!!"},
    {20046, "Cannot terminate worker thread !!!"},
    {20047, "Thread no more active - Exit code : %X"},
    {20048, "Only one Kestrix Session allowed per EXE !!!"},
};

}  // namespace

CString KestrixLoadString(UINT id) {
  for (const auto& e : kStrings)
    if (e.id == id) return e.text;
  return "";
}
