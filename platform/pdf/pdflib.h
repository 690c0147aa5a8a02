// The outside PDF library's calls, as our stand-in over poppler-cpp provides them.
//
// Two editions share these declarations: the linkable edition (static library
// `pdflib_static`, linked into Indexmill) and the run-time edition, the shared library
// named by PDFLIB_DLL_NAME, which the service loads by name with dlopen and whose
// functions it looks up by these names. Every call takes the caller's instance first.
// Results: 0 on failure; page numbers from 1; texts are wide strings owned by the
// instance and valid until its next call.
#pragma once

#include <cstddef>

// The run-time edition's file name (searched beside the program, then by the loader).
#define PDFLIB_DLL_NAME "libPdfTextKit.so"

// A page's text is cut after this many characters: more than any caller keeps of a whole
// document, so a caller still sees that a page went beyond its own limit.
#define PDFLIB_MAX_PAGE_CHARS (1024 * 1024 + 1)

// Error numbers, the library's own, as LastErrorCode reports them.
enum PdfLibError {
  PDFLIB_OK = 0,
  PDFLIB_CANNOT_OPEN = 401,
  PDFLIB_BAD_PASSWORD = 404,
  PDFLIB_DAMAGED = 409,
  // The reader process (see readerprocess.h) failed on the document; it is started again
  // for the next one.
  PDFLIB_READER_TIMED_OUT = 601,
  PDFLIB_READER_ENDED = 602,
  PDFLIB_READER_OVER_LIMIT = 603,
  PDFLIB_READER_UNAVAILABLE = 604,
  // The caller cancelled the instance's reading (DPLCancelReading): the document was not
  // read to its end, through no fault of its own.
  PDFLIB_READER_CANCELLED = 605,
  // The reader sent more than it was asked for: it is not believed any further.
  PDFLIB_READER_OVERSPOKE = 606,
  // The document's bound on the clock passed before the reader had spent its processor
  // time (a blocked reader, a busy machine): no fault of the document, to be read again.
  PDFLIB_READER_HELD_UP = 607,
};

extern "C" {

// Instances.
int DPLCreateLibrary();
int DPLReleaseLibrary(int instance);
// Frees what the library keeps for the whole process (called after a release).
void DPLLibraryShutDown();

// Linkable edition: a PDF held in memory.
int DPLCreateBuffer(int instance, int size);
int DPLAddToBuffer(int instance, int buffer, const char* bytes, int count);
int DPLReleaseBuffer(int instance, int buffer);
int DPLLoadFromString(int instance, int buffer, const char* password);
int DPLSelectedDocument(int instance);
int DPLPageCount(int instance);
int DPLSelectPage(int instance, int page);
const wchar_t* DPLGetPageText(int instance, int option);
int DPLRemoveDocument(int instance, int document);

// Run-time edition: a PDF file.
int DPLDAOpenFile(int instance, const wchar_t* path, const wchar_t* password);
int DPLDAGetPageCount(int instance, int fileHandle);
int DPLDAFindPage(int instance, int fileHandle, int page);
const wchar_t* DPLDAExtractPageText(int instance, int fileHandle, int pageRef, int option);
int DPLDACloseFile(int instance, int fileHandle);
int DPLLastErrorCode(int instance);
// The time limits of the instance's next documents, in milliseconds: the reader's processor
// time, and the bound on the clock; 0: the default limit.
int DPLSetTimeLimit(int instance, int cpuMilliseconds, int wallMilliseconds);

// From any thread, while another may be inside a call on the instance: ends the reading at
// once. The call in progress and every later one on the instance fail with
// PDFLIB_READER_CANCELLED. 1 when the instance exists.
int DPLCancelReading(int instance);
// The same for every instance of the process, those made later included, until
// DPLResumeReading (a service's stop, then its next start in the same process).
void DPLCancelAllReading();
void DPLResumeReading();

}  // extern "C"
