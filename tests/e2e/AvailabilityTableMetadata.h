// The metadata of the Availability table as the test configurations declare
// it (its sixteen columns after the timestamp): a string literal, so that it
// joins the literals around it.
#pragma once

// Declares table KZYAVAIL for the agent under test. It is a macro and not a constant because only
// literals join at compile time, as kHead does with the text before and after it. In this table
// the numeric columns have type 0 and size 4, the text columns type 1 and a size of their own. The
// tests look up values by these attribute names, for example row.at("Thread_Count"), so a renamed
// attribute needs the same change there. A new line inside the macro needs its closing backslash.
#define AVAILABILITY_TABLE_METADATA                                                                              \
    "<ag name=\"Availability\" table=\"KZYAVAIL\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"             \
    "<attr name=\"Application_Component\" type=\"1\" size=\"52\"/><attr name=\"Name\" type=\"1\" size=\"100\"/>" \
    "<attr name=\"Status\" type=\"0\" size=\"4\"/><attr name=\"Full_Name\" type=\"1\" size=\"1000\"/>"           \
    "<attr name=\"Type\" type=\"0\" size=\"4\"/><attr name=\"Virtual_Size\" type=\"0\" size=\"4\"/>"             \
    "<attr name=\"Page_Faults_per_Sec\" type=\"0\" size=\"4\"/>"                                                 \
    "<attr name=\"Working_Set_Size\" type=\"0\" size=\"4\"/>"                                                    \
    "<attr name=\"Thread_Count\" type=\"0\" size=\"4\"/><attr name=\"PID\" type=\"0\" size=\"4\"/>"              \
    "<attr name=\"Percent_Privileged_Time\" type=\"0\" size=\"4\"/>"                                             \
    "<attr name=\"Percent_User_Time\" type=\"0\" size=\"4\"/>"                                                   \
    "<attr name=\"Percent_Processor_Time\" type=\"0\" size=\"4\"/>"                                              \
    "<attr name=\"Command_Line\" type=\"1\" size=\"1500\"/>"                                                     \
    "<attr name=\"Functionality_Test_Status\" type=\"0\" size=\"4\"/>"                                           \
    "<attr name=\"Functionality_Test_Message\" type=\"1\" size=\"500\"/></ag>"
