// The seam between the classes that log and the log file: a process-wide sink
// that receives one text per log line (the sink adds the date and time).
// Without a sink nothing is logged.
#pragma once

using GLogSinkFunction = void (*)(const char* text);

// Installs the sink (null turns logging off); returns the previous one.
GLogSinkFunction GLogSetSink(GLogSinkFunction sink);
// Whether a sink is installed, so callers can skip building texts.
bool GLogEnabled();
// Hands one line to the sink, if any.
void GLogWrite(const char* text);
