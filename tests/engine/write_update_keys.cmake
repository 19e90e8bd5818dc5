# Writes the key table for one key, as a configure would: cmake -DOUT=FILE -DKEY=TEXT -P this.
include(${CMAKE_CURRENT_LIST_DIR}/../../src/engine/UpdateKeys.cmake)
pellarin_write_update_keys("${OUT}" "${KEY}" "")
