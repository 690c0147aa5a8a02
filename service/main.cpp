// Veltrane, the indexing service program: one module object, run by the framework.
#include "framework/WinApp.h"
#include "service/ActivityLog.h"
#include "service/PXService.h"

// The program's single application object.
CPXService theService;

int main(int argc, char** argv) {
  activitylog::NoteFatalSignals();
  return AfxWinMain(argc, argv);
}
