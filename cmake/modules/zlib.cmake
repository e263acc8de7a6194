# zlib inflates an upstream answer that comes compressed although none was asked for.
find_package(ZLIB REQUIRED)
target_link_libraries(vesperine_lib PUBLIC ZLIB::ZLIB)
