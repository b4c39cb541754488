package corerun

import (
	"fmt"
	"os"
	"time"

	"github.com/sagernet/sing-box/experimental/deprecated"
)

// WriteWarnings puts each translation warning as one line into the core's log, whatever its level,
// since each names something of the user's configuration that does not take effect.
func WriteWarnings(path string, warnings []string) {
	writeLogLines(path, "WARN config", warnings)
}

// WriteError puts an error of the core's that nothing else reports into its log.
func WriteError(path, what string, err error) {
	if err != nil {
		writeLogLines(path, "ERROR core", []string{what + ": " + err.Error()})
	}
}

// writeLogLines appends the lines to the core's log in the library's own form, each after the time
// and `prefix` (the level and the part that speaks).
func writeLogLines(path, prefix string, lines []string) {
	if path == "" || len(lines) == 0 {
		return
	}
	f, err := os.OpenFile(path, os.O_CREATE|os.O_WRONLY|os.O_APPEND, 0o600)
	if err != nil {
		return
	}
	defer f.Close()
	stamp := time.Now().Format("-0700 2006-01-02 15:04:05")
	for _, line := range lines {
		fmt.Fprintf(f, "%s %s: %s\n", stamp, prefix, line)
	}
}

// logDeprecated puts the library's notes on deprecated options into the core's log: on standard error
// they would read as a failure to the program once the core is ready.
type logDeprecated struct{ path string }

func (l logDeprecated) ReportDeprecated(feature deprecated.Note) {
	WriteWarnings(l.path, []string{feature.MessageWithLink()})
}
