// The framework's string table: the texts every message, trace and stored entry of
// the framework is made from.
#include <iterator>

#include "framework/StringTable.h"

namespace {

// Each entry pairs a resource id with its literal text; the array is searched in order, so entries
// need no sorting and a new one can go anywhere.
struct Entry {
  // Matched by equality against the id passed to KestrixLoadString; if two entries shared an id,
  // the earlier one in the array would always be returned.
  UINT id;
  // Points at a string literal with static storage, so it stays valid for the whole run and
  // becomes a CString only when KestrixLoadString returns it.
  const char* text;
};

// Built at compile time as constexpr, so no start-up order matters for it. IDS_THREAD_EXITED holds
// a %X slot that its caller fills through Format; the other texts are used as they stand or joined
// with " : " and other parts by callers.
constexpr Entry kStrings[] = {
    {IDS_SOCKETS_INIT_FAILED, "Error while initializing Windows Sockets"},
    {IDS_ABOUT, "&About"},
    {IDS_SECOND_MODULE, "Only one CPylornModule is allowed per executable"},
    {IDS_LOG_SERVER_CONNECT_FAILED, "Cannot connect to Log Server"},
    {IDS_LOG_SERVER_CONNECTED, "Connected to log server"},
    {IDS_INIT_AS_PROCESSOR, "Initializing as processor"},
    {IDS_OF_SYSTEM, "of system"},
    {IDS_CONFIGURATION, "Configuration"},
    {IDS_INIT_FAILED, "Error while initializing - cannot continue"},
    // The "\n" is the two characters backslash and n, shown as such.
    {IDS_STOP_UNANSWERED_CONTINUE, "Error : Module Thread did not answer to stop request\\nContinue waiting ?"},
    {IDS_STOP_FORCED, "Module did not answer to stop request - Termination had to be forced"},
    {IDS_COULD_NOT_START, "could not start..."},
    {IDS_START_THREAD_FAILED, "ERROR : cannot start module thread"},
    {IDS_STOP_THREAD_FAILED, "ERROR : cannot stop module thread"},
    {IDS_PAUSE_THREAD_FAILED, "ERROR : cannot pause module thread"},
    {IDS_RESUME_THREAD_FAILED, "ERROR : cannot resume module thread"},
    {IDS_CREATING_TEMP_DIR, "Creating temporary directory"},
    {IDS_CREATE_TEMP_DIR_FAILED, "Cannot create temporary directory !"},
    {IDS_SYSTEM_TEMP_DIR_KEPT, "System temporary directory may not be deleted !"},
    {IDS_REMOVING_TEMP_DIR, "Removing temporary directory"},
    {IDS_REMOVE_TEMP_DIR_FAILED, "Cannot remove temporary directory !"},
    {IDS_NETWORK_DIRECTORY, "Directory cannot be located on the network"},
    {IDS_NETWORK_BUSY, "Network provider is busy"},
    {IDS_ACCESS_DENIED, "Access denied"},
    {IDS_INVALID_PASSWORD, "Invalid password"},
    {IDS_NO_NETWORK, "No network is present"},
    {IDS_NETWORK_NOT_LOADED, "Network component not loaded"},
    {IDS_NETWORK_ERROR, "Network error"},
    {IDS_CANNOT_CONNECT_TO, "Cannot connect to"},
    {IDS_AS, "as"},
    {IDS_ROOT_DIR_INACCESSIBLE, "Cannot access Kestrix Root Directory"},
    {IDS_PARAMETERS_DIR_INACCESSIBLE, "Cannot access Kestrix Parameters Directory "},
    {IDS_CONFIG_FROM_REGISTRY_FAILED, "Cannot initialize m_CurrentConfig from registry"},
    {IDS_SESSION_LOG_SERVER_FAILED, "Cannot connect to LogServer"},
    {IDS_ROOT_DIR_MISSING, "Kestrix Root Directory does not exist or cannot be accessed"},
    {IDS_PARAMETERS_DIR_MISSING, "Kestrix Parameters Directory does not exist or cannot be accessed"},
    {IDS_SESSION_TERMINATE_FAILED, "Cannot terminate KestrixSession"},
    {IDS_SESSION_INIT_FAILED, "Cannot initialize Kestrix Session"},
    {IDS_MAIN_SERVER_INACCESSIBLE, "Kestrix Main Server not accessible !"},
    {IDS_SESSION_PARAMETERS_FAILED,
     "Cannot set session parameters - check registry to see if the Kestrix entry is correctly "
     "defined  \nProgram execution cannot continue !!!"},
    {IDS_WORKER_EXCEPTION, "Exception Error encountered in Service Worker Thread"},
    {IDS_WATCHDOG_TIMEOUT, "Watchodg timeout !!! Stopping worker thread..."},
    {IDS_WORKER_STOPPED, "Worker thread stopped"},
    {IDS_WORKER_RESTARTED, "Worker thread restarted - Service now running again"},
    {IDS_WORKER_RESTARTING, "Restarting worker thread..."},
    {IDS_WORKER_RESTART_FAILED, "Cannot restart worker thread !!!"},
    {IDS_WORKER_TERMINATE_FAILED, "Cannot terminate worker thread !!!"},
    {IDS_THREAD_EXITED, "Thread no more active - Exit code : %X"},
    {IDS_SECOND_SESSION, "Only one Kestrix Session allowed per EXE !!!"},
};

}  // namespace

// Walks the whole table linearly, about fifty entries here, which suits occasional message
// building rather than hot loops.
CString KestrixLoadString(UINT id) {
  // The first entry with the id wins, and its text is converted to the returned CString.
  for (const auto& e : kStrings)
    if (e.id == id) return e.text;
  // An id missing from the table gives an empty CString instead of an error, so the message that
  // uses it is simply built without that text.
  return "";
}
