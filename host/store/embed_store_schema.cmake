# Writes OUTPUT, a C++ source that holds SCHEMA (the store's DDL) as
# kStoreSchema, for `logcore ingest --create`.
#   cmake -DSCHEMA=... -DOUTPUT=... -P embed_store_schema.cmake
file(READ ${SCHEMA} bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
set(code "// Made at build time from contrib/clickhouse/logpi-store.sql; not to be edited.\n")
string(APPEND code "#include \"host/store/store_schema.h\"\n\nnamespace logpi::store {\n\n")
string(APPEND code "extern const char kStoreSchema[] = {\n    ${bytes}'\\0'};\n\n")
string(APPEND code "}  // namespace logpi::store\n")
file(WRITE ${OUTPUT}.new "${code}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
