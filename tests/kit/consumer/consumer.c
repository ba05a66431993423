/* A program built against an installed kit: logs in to the key server named
 * in the host file, reads the key's model name and logs out. */
#include <stdio.h>

#include <hkapi.h>

int main(void) {
    char model[32] = {0};
    const int login = hk_login("consumer");
    const int got = login == HK_OK ? hk_get_model(model) : 0;
    const int logout = login == HK_OK ? hk_logout() : 0;
    printf("login %d model %d %s logout %d\n", login, got, model, logout);
    return login == HK_OK && got == HK_OK && logout == HK_OK ? 0 : 1;
}
