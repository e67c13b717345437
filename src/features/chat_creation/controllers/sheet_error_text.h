#pragma once

#include <QString>

#include <exception>

namespace tamrix {

// The text a sheet shows for a failed load or operation: the error's message without a leading
// "Exception:" label and the blanks after it.
QString sheetErrorText(std::exception_ptr error);
QString stripExceptionLabel(const QString& text);

}  // namespace tamrix
