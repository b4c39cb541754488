package translate

import "strconv"

// The program names the server a remote rule set is downloaded through as the set's "download_detour".
// The library takes that only in its former way and would note it as deprecated at every start; a set
// with no server named at all is fetched through an HTTP client the library makes up on the way, which
// it notes too. Both forms go away in a later library, so the translation writes the current one: the
// sets' HTTP clients named in "http_clients", each set pointing at its client by "http_client", and the
// client of every set that names none (and of anything else the library fetches by default) named in
// the route's "default_http_client".

// ruleSetClientTag is how the HTTP client that downloads through a server is named; the client of no
// server (the system's own network) has the name without one.
const ruleSetClientTag = "rule-set download"

type httpClients struct {
	byDetour map[string]string
	taken    map[string]bool
	added    []any
	servers  map[string]map[string]any
}

// ruleSetHTTPClients gives every remote rule set a named HTTP client in place of its "download_detour".
// A configuration that already names its clients keeps them; a set naming both forms keeps the current
// one, as the library would refuse the two together.
func (t *translator) ruleSetHTTPClients(root map[string]any) {
	route := ObjectAt(root, "route")
	var remote []map[string]any
	for _, r := range ListAt(route, "rule_set") {
		if ruleSet := asObject(r); TextAt(ruleSet, "type") == "remote" {
			remote = append(remote, ruleSet)
		}
	}
	if len(remote) == 0 {
		return
	}
	c := &httpClients{byDetour: map[string]string{}, taken: map[string]bool{},
		servers: map[string]map[string]any{}}
	own := ListAt(root, "http_clients")
	for _, h := range own {
		c.taken[TextAt(asObject(h), "tag")] = true
	}
	for _, section := range serverSections {
		for _, o := range ListAt(root, section) {
			server := asObject(o)
			c.servers[TextAt(server, "tag")] = server
		}
	}
	for _, ruleSet := range remote {
		detour, named := ruleSet["download_detour"]
		delete(ruleSet, "download_detour")
		if _, set := ruleSet["http_client"]; set {
			if named {
				t.warn("rule set %q: \"download_detour\" goes, as it names an \"http_client\" too",
					TextAt(ruleSet, "tag"))
			}
			continue
		}
		if text, ok := detour.(string); ok && text != "" {
			ruleSet["http_client"] = c.through(text)
		}
	}
	// Without a default named, the library would take the first client for it, and a set without its
	// own client would then be downloaded through another set's server.
	if TextAt(route, "default_http_client") == "" && len(own) == 0 {
		route["default_http_client"] = c.through(defaultServer(root))
	}
	if len(c.added) > 0 {
		root["http_clients"] = append(own, c.added...)
	}
}

// through names the client that downloads through the server `detour` ("" for none), adding it the
// first time.
func (c *httpClients) through(detour string) string {
	// The library refuses a client that goes through a direct server without settings of its own:
	// the client's own dialing is the same.
	if server := c.servers[detour]; TextAt(server, "type") == "direct" && len(server) <= 2 {
		detour = ""
	}
	if tag, ok := c.byDetour[detour]; ok {
		return tag
	}
	base := ruleSetClientTag
	if detour != "" {
		base += " via " + detour
	}
	tag := base
	for n := 2; c.taken[tag]; n++ {
		tag = base + " " + strconv.Itoa(n)
	}
	c.taken[tag] = true
	c.byDetour[detour] = tag
	client := map[string]any{"tag": tag}
	if detour != "" {
		client["detour"] = detour
	}
	c.added = append(c.added, client)
	return tag
}

// defaultServer is the server the library sends what nothing else decides through: the route's
// final, else the first server; "" where there is none, and the library goes direct.
func defaultServer(root map[string]any) string {
	if final := TextAt(ObjectAt(root, "route"), "final"); final != "" {
		return final
	}
	if tags := serverTags(root); len(tags) > 0 {
		return tags[0]
	}
	return ""
}
