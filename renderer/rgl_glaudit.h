// The OpenGL error audit: with BRINDOR_GL_DEBUG=1 in the environment, every context the
// renderer starts on reports its OpenGL errors through debug output (KHR_debug), and
// they are counted. Off, it costs one environment lookup per screen open.
#pragma once

// Installs the debug-output callback on the current context when the audit is asked for
// and the context offers debug output; called by rglInit once the extensions are loaded.
void rglAuditInstall();
// Prints "brindor: N OpenGL errors" on standard error, N counted since the last report,
// once the audit has been installed; called by rglClose.
void rglAuditReport();
// OpenGL errors counted since the library was loaded.
int rglAuditErrors();
