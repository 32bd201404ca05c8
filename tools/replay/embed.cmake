# Writes OUT, a C++ source that holds the replay page's files as string views
# in namespace vtool::replay_assets: kPage (page.html), kApp (replay.js) and
# kThree (vendor/three.min.js). Run as cmake -DDIR=... -DOUT=... -P embed.cmake.
set(text "// Made by tools/replay/embed.cmake from the files of tools/replay: do not edit.\n")
string(APPEND text "#include \"replay_assets.h\"\n\nnamespace vtool::replay_assets {\n")
foreach(pair "kPage;page.html" "kApp;replay.js" "kThree;vendor/three.min.js")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ "${DIR}/${file}" content)
  if(content MATCHES "\\)vtool_asset\"")
    message(FATAL_ERROR "${file} holds the raw string's delimiter")
  endif()
  # The scripts stand inside <script> elements as they are: none may hold what
  # would end one ("</script") or keep one open past its end ("<!--", then
  # "<script").
  if(NOT name STREQUAL "kPage")
    string(TOLOWER "${content}" lower)
    foreach(bad "</script" "<!--" "<script")
      string(FIND "${lower}" "${bad}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${file} holds \"${bad}\", which would break the page's script")
      endif()
    endforeach()
  endif()
  string(APPEND text "extern const std::string_view ${name} = R\"vtool_asset(${content})vtool_asset\";\n")
endforeach()
string(APPEND text "}  // namespace vtool::replay_assets\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
