cmake_policy(VERSION 3.25)
# Puts the module into the page: PAGE with its @MODULE@ replaced by the text
# of MODULE, written to OUTPUT.
file(READ ${PAGE} page)
file(READ ${MODULE} module)
# The module sits inside a <script> element, which such a text would end.
string(TOLOWER "${module}" lowered)
string(FIND "${lowered}" "</script" closing)
if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${MODULE} holds \"</script\" and cannot be put into the page")
endif()
string(REPLACE "@MODULE@" "${module}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
file(SIZE ${OUTPUT} size)
if(size GREATER 256000)
    message(WARNING "${OUTPUT} has grown to ${size} bytes")
endif()
