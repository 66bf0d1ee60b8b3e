// The birth date, asked for in place on row 14 in the host's date order.
#pragma once

// Asks for the parts one after the other, storing each as it is confirmed;
// an empty entry or Esc stops.  Ends by showing the date the record holds.
void enter_birth_date();
