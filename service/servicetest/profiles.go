package servicetest

const goodServers = `{"type":"vless","tag":"hk-1","server":"127.0.0.1","server_port":443,"uuid":"0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11"},
	{"type":"shadowsocks","tag":"us-1","server":"127.0.0.1","server_port":8388,"method":"aes-128-gcm","password":"p"},
	{"type":"direct","tag":"direct_out"}`

// ProfileWith is a configuration as the program writes it: the chosen server as the route's final,
// the given servers beside the good ones, and references to each from a group, a rule and DNS.
func ProfileWith(final, servers string, extra string) string {
	return `{"outbounds":[` + goodServers + servers + `,
		{"type":"urltest","tag":"auto","outbounds":["hk-1","us-1","odd"]}],
		"dns":{"final":"proxy_dns","servers":[{"type":"udp","tag":"proxy_dns","server":"127.0.0.1","detour":"odd"},
			{"type":"local","tag":"local"}]},
		"route":{"final":"` + final + `","rules":[{"domain":["x.example"],"outbound":"odd"}]}` + extra + `}`
}
