// The action program's message catalogue: the texts every action prints.
// Placeholders are %s and %d only (see cmdexec::format).
#pragma once

namespace cmdexec::msg {

// The constants are inline so that several source files can include this header and share one
// definition. They are also constexpr, so the action tables, which store these pointers at
// namespace scope, do not depend on the order of initialisation.
inline constexpr const char* siebel_server_already_running =
    "The Siebel Server %s was not started since it is already running.";
// Takes the enterprise first, then the server.
inline constexpr const char* starting_server = "Starting Siebel Server - enterprise %s, server %s.";
inline constexpr const char* siebel_server_started = "The Siebel server started successfully.";
inline constexpr const char* server_start_failed = "The Siebel Server did not start.";
inline constexpr const char* no_siebel_server_files = "The Siebel Server file %s was not found.";
inline constexpr const char* siebel_connection_broker_already_running = "The Connection Broker is already running.";
inline constexpr const char* resonate_central_dispatch_agent_started = "The Connection Broker service was started.";
inline constexpr const char* resonate_central_dispatch_agent_start_failed = "The Connection Broker did not start.";
inline constexpr const char* no_resonate_central_dispatch_agent_start_script =
    "The Connection Broker's control script \"%s\" was not found.";
inline constexpr const char* gateway_already_running = "The Siebel Gateway Server is already running.";
inline constexpr const char* gateway_started = "The Siebel Gateway Server was started.";
// Covers a failed net start, an owner who may not run start_ns, and a gateway with no process five
// seconds after the start. All of them end with code 2.
inline constexpr const char* gateway_start_failed = "The Siebel Gateway service did not start.";
// Takes the install root alone, since the text itself adds the script: root /opt/gw prints
// "/opt/gw"/bin/start_ns. Passing the full path would name the script twice.
inline constexpr const char* no_siebel_gateway_start_file = "The Siebel Gateway file \"%s\"/bin/start_ns was not found.";
inline constexpr const char* connection_broker_not_running =
    "The Connection Broker was not stopped since it is not running.";
inline constexpr const char* connection_broker_stopped = "The Connection Broker was stopped successfully.";
inline constexpr const char* connection_broker_stop_failed = "The Connection Broker was not stopped.";
inline constexpr const char* gateway_not_running = "The Siebel Gateway has not been stopped since it is not running.";
inline constexpr const char* gateway_stopped = "The Siebel Gateway was stopped successfully.";
inline constexpr const char* gateway_stop_failed = "The Siebel Gateway service was not stopped.";
// As with the start file, the argument is the root and not the path of the script.
inline constexpr const char* no_siebel_gateway_stop_file = "The Siebel Gateway file \"%s\"/bin/stop_ns was not found.";
inline constexpr const char* server_not_stopped_isNotRunning =
    "The Siebel Server %s was not stopped since it is not running.";
// Printed by objectCommonSteps for the object actions; the exit code that goes with it is 2 or 3,
// depending on the action's row.
inline constexpr const char* server_not_running =
    "The requested operation failed since the Siebel Server is not running.";
inline constexpr const char* stopping_server = "Stopping Siebel Server: enterprise %s, server %s.";
inline constexpr const char* server_stopped = "The Siebel Server was stopped.";
inline constexpr const char* server_stop_failed = "The Siebel Server was not stopped.";
// Printed only after a fresh listing still shows the group and no state word beside it.
inline constexpr const char* group_taken_offline = "Component Group %s is offline.";
inline constexpr const char* group_not_taken_offline = "Component Group %s was not taken offline.";
inline constexpr const char* group_brought_online = "Component Group %s is online.";
// Used both when the online command fails and when the listing afterwards shows none of the states
// 1, 2 or 6.
inline constexpr const char* group_not_brought_online = "Component Group %s was not put online.";
inline constexpr const char* executing = "Executing the following command on the %s server: %s";
// Goes with code 13, when the group's name is not in the trimmed listing.
inline constexpr const char* invalidComponentGrp = "The Component Group %s does not exist.";
inline constexpr const char* alreadyOnline = "The Component Group %s is already online.";
// Chosen for state 0, which means that no known state word follows the group's name.
inline constexpr const char* alreadyOffline = "The Component Group %s is already offline.";
// Takes what was run, then what it answered. StartGateway prints it after its own failure text to
// pass on the words of net start.
inline constexpr const char* server_error = "%s: %s";
inline constexpr const char* no_archive_log_dir = "The log archive directory %s does not exist.";
// A started task is not verified by a second listing, so this rests on the command's return code
// and on none of the listed error codes being in the answer.
inline constexpr const char* task_started = "A task for component %s was started.";
// The argument is the component, not a task. One text serves four exit codes: 1 for a failed
// command, and 3, 4 or 5 by the error code srvrmgr answers.
inline constexpr const char* task_start_failed = "A task for component %s was not started.";
inline constexpr const char* task_paused = "Task %s was paused.";
// Used when the pause command itself answers that code. A task already seen as paused in the
// listing gets the next text instead.
inline constexpr const char* task_already_paused = "Task %s is already paused.";
// Printed for each state but running: with code 1 if the task is paused, otherwise with 4.
inline constexpr const char* task_pause_failed_isNotRunning = "Task %s cannot be paused since it is not running.";
inline constexpr const char* task_pause_failed = "Task %s was not paused.";
inline constexpr const char* task_resumed = "Task %s was resumed.";
// The counterpart for resuming: code 1 if the task is already running, 4 for the other states that
// are not paused.
inline constexpr const char* task_resume_failed_isNotPaused = "Task %s cannot be resumed since it is not paused.";
inline constexpr const char* task_resume_failed = "Task %s was not resumed.";
inline constexpr const char* task_stopped = "Task %s was stopped.";
// The stop was accepted, but the task was still in state 3 at the last of five looks; the exit
// code is 4.
inline constexpr const char* task_stopping = "Task %s is stopping.";
// Pause and resume print it with 13 when no state is found for the task. StopTask uses it only for
// two error codes in the answer to its command.
inline constexpr const char* task_does_not_exist =
    "The requested command was not processed since task %s does not exist.";
// The exit code tells the cases apart: 13 for a task with no known state, 1 for one neither
// running nor paused, 3 for a failed or unproven stop.
inline constexpr const char* task_stop_failed = "Task %s was not stopped.";
inline constexpr const char* invalidComponent = "Component %s does not exist.";
inline constexpr const char* archive_dir_deleted = "The log archive directory %s was deleted.";
inline constexpr const char* archive_dir_unable_to_delete =
    "The log archive directory %s could not be deleted. You can manually delete the contents of the directory "
    "or check the permissions this user has to the log archive directory.";
inline constexpr const char* server_not_running2 =
    "The requested command was not processed since the server is not running. Start the server and rerun the "
    "command.";
// The number comes first. A listing that returns 1 for a component prints code 1 and the command
// "list comp", without the component's name.
inline constexpr const char* srvrmgr_command_failed =
    "The srvrmgr command failed with return code %d. The failing command is this: %s";
inline constexpr const char* env_var_not_set =
    "The required environment variable %s is not set.  Set the required environment variables and try running "
    "the task again.";
inline constexpr const char* need_gateway_running =
    "The server could not be started, possibly because the gateway name server is not running.  If the gateway "
    "name server is not running, start it and retry this task.";
inline constexpr const char* unable_to_delete_file = "File %s could not be deleted.";
inline constexpr const char* missing_arg =
    "The command parameter (/c) of the srvrmgr command was not specified. Specify it and run the command again.";
// Printed for states 1 and 2, running and online.
inline constexpr const char* comp_already_started = "The component %s was not started because it is already running.";
inline constexpr const char* comp_not_started = "Component %s failed to start.";
inline constexpr const char* comp_started = "Component %s started.";
inline constexpr const char* comp_already_shutdown =
    "The component %s was not shut down because it is already shut down.";
// State 4 is accepted as proof too, so the component may still be shutting down when this appears.
inline constexpr const char* comp_shutdown = "Component %s was shut down.";
// Also ends StartupComp, when the shutdown it issues before starting an unavailable component
// fails.
inline constexpr const char* comp_not_shutdown = "Component %s was not shut down.";

inline constexpr const char* out_of_memory = "Out of memory.";
inline constexpr const char* pipe_error = "Pipe error. Cannot open file %s.";
// Our own: a log name another user took in a shared directory.
inline constexpr const char* log_refused = "The log file %s was refused (%s); the action runs without its log.";

}  // namespace cmdexec::msg
