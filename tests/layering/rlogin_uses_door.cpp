// No line includes another: the RLogin line reaches the door's run through
// call/, never through the door line, and this one must not compile.
#include "lines/door/door_line.h"
