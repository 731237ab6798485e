/* A stand-in client library that reports another version ("8.0.36"), for
   the version check. It exports every function the program resolves; only
   the ones called before the check do anything. */
#define STUB(name) int name(void) { return 0; }

int mysql_server_init(int argc, char **argv, char **groups) { (void)argc; (void)argv; (void)groups; return 0; }
void mysql_server_end(void) {}
const char *mysql_get_client_info(void) { return "8.0.36"; }

STUB(mysql_init)
STUB(mysql_options)
STUB(mysql_thread_end)
STUB(mysql_real_connect)
STUB(mysql_select_db)
STUB(mysql_close)
STUB(mysql_ping)
STUB(mysql_get_server_info)
STUB(mysql_get_host_info)
STUB(mysql_get_character_set_info)
STUB(mysql_character_set_name)
STUB(mysql_real_query)
STUB(mysql_store_result)
STUB(mysql_next_result)
STUB(mysql_free_result)
STUB(mysql_num_fields)
STUB(mysql_num_rows)
STUB(mysql_fetch_field_direct)
STUB(mysql_fetch_row)
STUB(mysql_fetch_lengths)
STUB(mysql_real_escape_string)
STUB(mysql_affected_rows)
STUB(mysql_info)
STUB(mysql_insert_id)
STUB(mysql_error)
STUB(mysql_errno)
STUB(mysql_sqlstate)
STUB(mysql_thread_id)
STUB(mysql_set_character_set)
STUB(mysql_use_result)
