// The library's one error type: a failure of the full-text engine, seen from outside.
#include "indexlib/Indexmill.h"

LIndexError::LIndexError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

LIndexError::~LIndexError() = default;
