// Emptying the catalogue of every indexed folder, with the service stopped meanwhile.
#pragma once

#include <atomic>

#include "common/Folder.h"
#include "common/IndexingConfig.h"
#include "platform/cstring.h"

namespace mistlake {

// Where the rebuild shows its progress; called on the rebuild's own thread.
class IRebuildProgress {
 public:
  virtual ~IRebuildProgress() = default;
  virtual void SetRange(int lower, int upper) = 0;
  virtual void SetPos(int position) = 0;
  virtual void SetStep(int step) = 0;
  virtual void StepIt() = 0;
  virtual void SetStatusText(const CString& text) = 0;
  // Whether the user may cancel now: only while the rebuild waits for the service to stop.
  virtual void AllowCancel(bool allow) = 0;
};

class CRebuildCatalogues {
 public:
  // How long a service that took the stop request may take to stop, and how often it
  // is looked at meanwhile.
  static constexpr DWORD STOP_WAIT_MS = 300000;
  static constexpr DWORD STOP_CHECK_INTERVAL_MS = 100;

  // `cancel`, when given, is set by another thread to end the wait for the stop.
  CRebuildCatalogues(const CIndexingConfig& config, IRebuildProgress& progress,
                     const std::atomic<bool>* cancel = nullptr)
      : m_config(config), m_progress(progress), m_cancel(cancel) {}

  // The whole rebuild: stop the service when it runs, empty each indexed folder's
  // catalogue directory, start the service again when it ran. A service that cannot be
  // stopped keeps every catalogue. What the user must be told; empty when all went well.
  CString RebuildCatalogues();
  // The user ended the wait for the stop: nothing was deleted, by the user's choice.
  bool WasCancelled() const { return m_cancelled; }

  // The folder's catalogue directory by the service's own rule; empty when it has none.
  static CString GetCatalogueDirectory(const PX::CFolder& folder, const CIndexingConfig& config);
  // A reference that would name a directory outside the catalogue place.
  static bool IsUnsafeReference(const CString& reference);
  // Deletes every file directly in the directory; sub-directories stay.
  static void DeleteCatalogueFiles(const CString& directory);

 private:
  // Stops the running service; why it could not, empty once it is stopped.
  CString StopService();

  const CIndexingConfig& m_config;
  IRebuildProgress& m_progress;
  const std::atomic<bool>* m_cancel;
  bool m_cancelled = false;
};

}  // namespace mistlake
