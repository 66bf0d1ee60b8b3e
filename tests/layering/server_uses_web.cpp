// The node server knows no line: a file of lines/server must not include
// the web line, and this one must not compile.
#include "lines/web/web_worker.h"
