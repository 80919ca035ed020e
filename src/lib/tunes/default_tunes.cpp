// The predefined tunes, indexed by tune id.

#include "tunes.h"

const char *const Tunes::_default_tunes[NUMBER_OF_TUNES] = {
	"",                                               // STOP
	"MFT240L8 O4aO5dc O4aO5dc O4aO5dc L16dcdcdcdc",   // STARTUP
	"MBT200a8a8a8PaaaP",                              // ERROR
	"MFT200e8a8a",                                    // NOTIFY_POSITIVE
	"MFT200e8e",                                      // NOTIFY_NEUTRAL
	"MFT200e8c8e8c8e8c8",                             // NOTIFY_NEGATIVE
	"MNT75L1O2G",                                     // ARMING_WARNING
	"MBT100a8P",                                      // BATTERY_WARNING_SLOW
	"MBT255a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8a8P",        // BATTERY_WARNING_FAST
	"MFT255L4AAAL1F#",                                // GPS_WARNING
	"MFT255L4<<<BAP",                                 // ARMING_FAILURE
	"MFT255L16agagagag",                              // PARACHUTE_RELEASE
	"MFT100a8",                                       // SINGLE_BEEP
	"MFT100L4>G#6A#6B#4",                             // HOME_SET
	"MFAGPAG",                                        // SD_INIT
	"MNBG",                                           // SD_ERROR
	"MLL32CP8MB",                                     // PROG_KAVIO
	"MLL8CDE",                                        // PROG_KAVIO_OK
	"ML<<CP4CP4CP4CP4CP4",                            // PROG_KAVIO_ERR
	"MFT255a8g8f8e8c8<b8a8g4",                        // POWER_OFF
};

const bool Tunes::_default_tunes_interruptable[NUMBER_OF_TUNES] = {
	true, true, true, true, true, true, false, true, true, false,
	false, false, false, false, false, false, false, false, true, false,
};
