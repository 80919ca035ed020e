# Writes the header with the SHA-256 digest of the event metadata file (cmake -DIN=file -DOUT=header -P).
file(SHA256 ${IN} digest)
file(WRITE ${OUT}.tmp "#pragma once\n// Generated from the event metadata file of the ROM file system.\n#define EVENTS_METADATA_SHA256 \"${digest}\"\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
