// The core-lock functions with C linkage, as the library calls them. This file includes
// no lwIP header: the installed configuration declares the same names for C++ callers.
extern "C" {

void lwip_port_lock_core(void);
void lwip_port_unlock_core(void);
void lwip_port_mark_tcpip_thread(void);
void lwip_port_check_core_locking(void);

void sys_lock_tcpip_core(void) { lwip_port_lock_core(); }
void sys_unlock_tcpip_core(void) { lwip_port_unlock_core(); }
void sys_mark_tcpip_thread(void) { lwip_port_mark_tcpip_thread(); }
void sys_check_core_locking(void) { lwip_port_check_core_locking(); }

}  // extern "C"
