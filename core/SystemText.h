#pragma once

#include <QString>

// The system's reason for a failed file operation (an errno value), in the interface's language. Reasons
// without a Chinese text of their own keep the system's words behind a Chinese lead.
QString systemText(int error);
