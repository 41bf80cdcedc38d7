// The metadata of the performance-object-status table as the test
// configurations declare it: a string literal, so that it joins the
// literals around it.
#pragma once

#define STATUS_TABLE_METADATA                                                                             \
    "<ag name=\"Performance_Object_Status\" table=\"KZYPOBJST\">"                                         \
    "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Query_Name\" type=\"1\" size=\"100\"/>" \
    "<attr name=\"Object_Name\" type=\"1\" size=\"100\"/><attr name=\"Object_Type\" type=\"0\" size=\"4\"/>" \
    "<attr name=\"Object_Status\" type=\"0\" size=\"4\"/><attr name=\"Error_Code\" type=\"0\" size=\"4\"/>"  \
    "</ag>"
