// The password change in its box: old, new and verify, all masked.
#pragma once

// Replaces the stored password only when the old one is typed right and the
// new one twice alike; tells every outcome and waits for a key.
void change_password();
