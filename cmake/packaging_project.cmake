# Run by cpack for each package it makes, after its command line's -D values are set.
set(CPACK_PACKAGE_FILE_NAME "tamrix-linux-x86_64-v${CPACK_PACKAGE_VERSION}")
